#pragma once
#include <string>

#include "Rimlo/system/Bundle.h"

namespace rimlo {

// The application's name, as menus show it ("Quit Rimlo"): the main bundle's "CFBundleName",
// computed once on first use. Any thread.
const std::string& appName();

// The name a bundle gives: its "CFBundleName", else the translated "Rimlo" with one error line.
std::string appNameOf(const Bundle& bundle);

}  // namespace rimlo
