// The progress display a stage drives while it walks a table: the range is 0 to `max`, and the
// position moves from 0 to `max`. The windows bind it to a progress bar; the command-line program
// shows none.
#pragma once

namespace hf {

class UpdateProgress {
 public:
  virtual ~UpdateProgress() = default;
  // A new pass: the range becomes 0 .. max.
  virtual void SetMax(int max) = 0;
  virtual void SetPosition(int position) = 0;
};

class NoProgress : public UpdateProgress {
 public:
  void SetMax(int) override {}
  void SetPosition(int) override {}
};

}  // namespace hf
