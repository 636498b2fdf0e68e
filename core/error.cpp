#include "core/error.h"

namespace virelo {

std::string WithFinalStop(const std::string& message)
{
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

}  // namespace virelo
