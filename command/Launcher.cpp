#include "command/Launcher.h"

#include "platform/system/System.h"

namespace quillrun {

std::string ExitStatus::Describe() const {
  return unknown ? "its end could not be learned" : DescribeExit(signaled, value);
}

void IRunningProgram::AwaitChange(bool output) {
  const int ended = EndedDescriptor();
  // Without a descriptor that tells of its end, it is looked at now and then.
  AwaitReadable(ended, output ? OutputDescriptor() : -1, ended >= 0 ? -1 : 50);
}

}  // namespace quillrun
