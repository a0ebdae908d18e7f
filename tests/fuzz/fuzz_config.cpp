// Fuzz target: the configuration reader on any bytes, read from a file by name exactly as the
// program reads one, then what a window and Run make of the result: the place the window opens
// at and the command the rows give. The reader's bounds are checked on every input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "command/RunPlan.h"
#include "config/FormConfig.h"
#include "form/Placement.h"

using namespace quillrun;

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

// One file in memory for every input, rewritten each time; the reader opens it by its name.
struct InputFile {
  int fd = memfd_create("quillrun-fuzz.ini", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);

  const std::string& Write(const uint8_t* data, size_t size) const {
    Check(fd >= 0 && ftruncate(fd, 0) == 0);
    for (size_t done = 0; done < size;) {
      const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
      Check(n > 0);
      done += static_cast<size_t>(n);
    }
    return path;
  }
};

void CheckPlace(const HeaderSpec& header, const ScreenSize& screen) {
  const WindowPlace place = FitToScreen(ResolvePlace(header, screen.width, screen.height), screen);
  Check(place.width >= 1 && place.height >= 1);
  if (screen.width <= 0) return;
  Check(place.left >= screen.left && place.left + place.width <= screen.left + screen.width);
  Check(place.top >= screen.top && place.top + place.height <= screen.top + screen.height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const InputFile file;
  const FormConfig config = ReadFormConfig(file.Write(data, size), "/cwd");
  Check(config.problem == FileProblem::Ok);
  Check(config.rows.size() <= static_cast<size_t>(FormConfig::kMaxRows));
  if (config.info) {
    size_t bytes = 0;
    for (const std::string& line : *config.info) bytes += line.size();
    Check(config.info->size() <= kMaxInfoLines + 1);
    Check(bytes <= kMaxInfoBytes + kCutMarker.size());
  }
  if (config.header) {
    Check(config.header->caption.size() <= kMaxCaptionBytes + kCutMarker.size());
    for (const ScreenSize& screen : {ScreenSize{800, 600}, ScreenSize{1000, 700, 100, 24},
                                     ScreenSize{300, 200}, ScreenSize{}})
      CheckPlace(*config.header, screen);
  }
  PlanSingleRun(config, InitialValues(config), "/cwd");
  return 0;
}
