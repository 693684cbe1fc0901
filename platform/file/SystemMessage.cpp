// Message texts for error codes.
#include <system_error>

#include "platform/file/FileLayer.h"

namespace fl {

std::string SystemMessage(int code) {
    return std::system_category().message(code);
}

}  // namespace fl
