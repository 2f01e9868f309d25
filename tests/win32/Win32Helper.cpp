// The second program of the Windows tests. Each mode sets something up, then creates the file
// READY and waits until it is ended:
//   hf-win32-helper table TABLE READY    holds the flat-file table TABLE open for writing
//   hf-win32-helper window TITLE READY   shows a top-level window titled TITLE
//   hf-win32-helper wait READY           only waits
#include <windows.h>

#include <cstdio>
#include <string>

#include "minitable/MiniTable.h"

namespace {

void Ready(const char* path) {
  if (FILE* f = std::fopen(path, "wb")) std::fclose(f);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  return DefWindowProcA(window, message, w, l);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "table" && argc == 4) {
    hf::TMiniTable table;
    table.SetTableName(argv[2]);
    table.Open();
    Ready(argv[3]);
    for (;;) Sleep(1000);
  }
  if (mode == "window" && argc == 4) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "HintfolioTestWindow";
    RegisterClassA(&wc);
    HWND window = CreateWindowA(wc.lpszClassName, argv[2], WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                nullptr, nullptr, wc.hInstance, nullptr);
    if (!window) return 2;
    Ready(argv[3]);
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    return 0;
  }
  if (mode == "wait" && argc == 3) {
    Ready(argv[2]);
    for (;;) Sleep(1000);
  }
  std::fprintf(stderr,
               "usage: hf-win32-helper table TABLE READY | window TITLE READY | wait READY\n");
  return 1;
}
