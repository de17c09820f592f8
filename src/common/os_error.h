#pragma once

// The system error text shown to pages: the C library's description of an error number,
// then " (os error N)", for example "No such file or directory (os error 2)".

#include <string>

namespace velmo {

std::string osErrorText(int errnum);

} // namespace velmo
