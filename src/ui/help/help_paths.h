#pragma once

#include <QString>

namespace vonnel {

// The guide files built into the program: the same folder tree as docs/user-guide.
inline constexpr const char* BUILT_IN_HELP_PATH = ":/user-guide";

// The folder of the Markdown guide files: the first that exists of docs/user-guide beside the program's
// folder, docs/user-guide in the working folder and resources/help in the program's folder; else the copy
// built into the program, which is there wherever the program runs.
QString default_help_content_path();

// A file of the guide, such as "whats-new.md": from the folder above when it holds it, else the built-in copy.
QString help_file_path(const QString& relative_path);

} // namespace vonnel
