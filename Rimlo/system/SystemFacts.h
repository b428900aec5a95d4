#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace rimlo {

// The machine's model identifier from the firmware's DMI tables (`dmiFolder`/product_name, else
// board_name when the product name is a placeholder), with control characters and blanks trimmed
// at both ends; nothing when unreadable, empty, a placeholder or not UTF-8. Any thread.
std::optional<std::string> macModelIdentifier(const std::filesystem::path& dmiFolder = "/sys/class/dmi/id");

// The System Integrity Protection status text. Linux has no such protection and no tool that reports
// it, so the text is empty, which the launch check reads as an unknown status. No command is run.
const std::string& sipStatus();

}  // namespace rimlo
