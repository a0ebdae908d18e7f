/*
 * Words an exit status for messages, leaving known ends to DescribeExit.
 */
#include "command/Launcher.h"

#include "platform/system/System.h"

namespace quillrun {

std::string ExitStatus::Describe() const {
  return unknown ? "its end could not be learned" : DescribeExit(signaled, value);
}

}  // namespace quillrun
