// Builds the precompiled header the app's test executables share.
