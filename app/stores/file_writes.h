// The steps both stores take to replace a file whole, in the system's words:
// each returns false with errno's text in `reason` for the call that failed.
// Any thread; nothing here keeps state.
#pragma once

#include <QByteArray>
#include <QString>

namespace velto {

// strerror(errno), in the locale's encoding.
QString systemError();

// Writes all of `bytes` to `fd` and checks the size the disk holds (a file
// that came out short is an error, ENOSPC for a write that wrote nothing).
// Leaves `fd` open.
bool writeWhole(int fd, const QByteArray& bytes, QString& reason);

// Syncs the folder that holds `file`, so a rename into it survives a crash.
bool syncFolder(const QByteArray& file, QString& reason);

}  // namespace velto
