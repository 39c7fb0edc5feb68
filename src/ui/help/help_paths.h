#pragma once

#include <QString>

namespace vonnel {

// The folder of the Markdown guide files: the first that exists of docs/user-guide beside the program's
// folder, docs/user-guide in the working folder and resources/help in the program's folder; else the first.
QString default_help_content_path();

} // namespace vonnel
