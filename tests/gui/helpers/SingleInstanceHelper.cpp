// Applies the single-copy rule in FOLDER and says what happened on stdout: "first" (then
// "activated" for each later start that asked it to come forward), "handed-over", or
// "failed: <reason>". A first copy runs until it is killed.
#include <QCoreApplication>
#include <cstdio>

#include "app/SingleInstance.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) return 2;
  hf::app::SingleInstance single(QString::fromLocal8Bit(argv[1]), QStringLiteral("hintfolio-test"));
  auto say = [](const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  switch (single.Start()) {
    case hf::app::SingleInstance::Outcome::HandedOver:
      say("handed-over");
      return 0;
    case hf::app::SingleInstance::Outcome::Failed:
      say("failed: " + single.ErrorText().toUtf8());
      return 1;
    case hf::app::SingleInstance::Outcome::First:
      break;
  }
  QObject::connect(&single, &hf::app::SingleInstance::ActivationRequested, [&] { say("activated"); });
  say("first");
  return app.exec();
}
