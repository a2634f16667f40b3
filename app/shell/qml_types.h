#pragma once
// The shell's part of the QML registration: the value types Backend registers
// itself ("CameraInfo", "TavricCamera::BinningMode"), and the painted viewers,
// which the profiler's registration step runs between its own types.

// Registers "CameraInfo" and "TavricCamera::BinningMode".
void RegisterShellValueTypes();
// Sets the viewers' registration as the hook of the profiler's step; before
// any profiler is made.
void InstallViewerRegistration();
