// One check through the desktop backend, as the window runs it, without the
// window: the spotter and the window are the arguments. Ends when the job has
// finished; exit code 0 when a report was written, 1 when the job failed.
//   desktop_run SPOTTER WINDOW
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

#include "desktop/desktop.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: desktop_run SPOTTER WINDOW\n");
    return 2;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  std::string error;
  kdv::desktop::App app([&](const kdv::desktop::json& event) {
    std::lock_guard lock(mu);
    if (event["type"] == "error") error = event["text"];
    if (event["type"] == "finished") finished = true;
    cv.notify_all();
  });
  kdv::Result<std::string> id =
      app.Run({{"spotter", argv[1]}, {"window", argv[2]}, {"peers", true}});
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().Message.c_str());
    return 2;
  }
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return finished; });
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
