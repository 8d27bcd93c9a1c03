// A check for windows as laid out: every shown label is as high as its text
// at its width (a one-line label with a fixed frame: that frame), and it and
// every widget around it lie inside their parents up to `root`.
#pragma once

#include "velto/design/styled_label.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace velto::ui::testing {

// Where a widget sits, by object names (class names where it has none).
inline std::string widgetPath(const QWidget* w) {
    std::string path;
    for (; w; w = w->parentWidget()) {
        const std::string name =
            w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString();
        path = path.empty() ? name : name + "/" + path;
    }
    return path;
}

inline void expectLabelsFit(const QWidget& root) {
    for (const auto* label : root.findChildren<design::StyledLabel*>()) {
        if (!label->isVisibleTo(&root)) continue;
        SCOPED_TRACE(widgetPath(label) + " \"" + label->text().toStdString() + "\"");
        const int needed = label->hasHeightForWidth() ? label->heightForWidth(label->width())
                                                      : std::min(label->sizeHint().height(), label->maximumHeight());
        EXPECT_GE(label->height(), needed);
        for (const QWidget* w = label; w != &root; w = w->parentWidget())
            EXPECT_TRUE(w->parentWidget()->rect().contains(w->geometry()))
                << widgetPath(w) << " at " << w->y() << ", " << w->height() << " high, in "
                << w->parentWidget()->height();
    }
}

}  // namespace velto::ui::testing
