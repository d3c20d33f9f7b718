#pragma once
/// Texts that the window and the headless runner both show.

/// Shown when no generator answers before a run; the run goes on all the same.
constexpr char communicationErrorText[] =
    "Can't communicate with generator\nPlease make sure that:\n\n-Power is connected to the generator\n"
    "-Power switch on the generator is turned on\n"
    "-The generator is connected to a serial port on the computer            \n"
    "-The correct port is defined in Properties in the File menu\n     ";

