// Real key presses for the editor tests: a key, its modifiers and how many
// times it is pressed.
#pragma once

#include <QTest>
#include <QWidget>

#include <vector>

namespace velto::design::test {

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    int times = 1;
};

inline void press(QWidget& target, const std::vector<Key>& keys) {
    for (const Key& k : keys)
        for (int i = 0; i < k.times; ++i) QTest::keyClick(&target, k.key, k.modifiers);
}

}  // namespace velto::design::test
