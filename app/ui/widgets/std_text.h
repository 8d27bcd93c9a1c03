// The windows show the core's UTF-8 strings.
#pragma once

#include <QString>

#include <string>

namespace velto::ui {

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace velto::ui
