// Typed failures of the recogniser, in the domains model loading classifies.
#pragma once

#include <filesystem>
#include <string>

#include "velto/platform/error.h"

namespace velto::platform::speech {

[[noreturn]] inline void failInvalidArtifact(const std::filesystem::path& path, const std::string& reason) {
    raise(make_error(domain::speech_download, static_cast<std::int64_t>(SpeechDownloadCode::InvalidArtifact),
                     "The model file " + path.string() + " is unusable: " + reason));
}

[[noreturn]] inline void failLoading(const std::string& reason) {
    raise(make_error(domain::speech_model, static_cast<std::int64_t>(SpeechModelCode::LoadingFailed),
                     "The speech model could not be loaded: " + reason));
}

}  // namespace velto::platform::speech
