#include "command/Launcher.h"

#include "platform/system/System.h"

namespace quillrun {

std::string ExitStatus::Describe() const { return DescribeExit(signaled, value); }

}  // namespace quillrun
