// A private PulseAudio server for one test process: a null sink whose monitor
// feeds the default source, in a temporary runtime folder, reached through
// PULSE_SERVER. Start it before anything touches Qt Multimedia.
#pragma once

#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace velto::test {

class PulseServer {
public:
    PulseServer() = default;
    ~PulseServer();

    // Empty on success, else why the server did not come up.
    std::string start();
    // Plays a WAV file into the null sink; the process runs in the background.
    void play(const QString& wavPath);
    QString run(const QStringList& pactlArgs) const;
    QString folder() const { return dir_.path(); }

private:
    QProcessEnvironment env() const;
    QTemporaryDir dir_;
    QProcess daemon_;
    QProcess player_;
};

// A 16-bit mono WAV of a sine tone.
void writeToneWav(const QString& path, int rate, double hz, double amplitude, double seconds);

}  // namespace velto::test
