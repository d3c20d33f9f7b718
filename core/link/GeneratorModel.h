#pragma once
/// The generator's identity, as the link found it and the engine uses it.

/// The generator's identity as a value: what an identity reply said, or no
/// generator at all. The engine takes its clocks and limits from it.
struct GeneratorModel {
    bool found = false;              ///< a valid reply came
    int X = 2;                       ///< channel A clock index
    int x = 2;                       ///< channel B clock index
    int version = 0;                 ///< model digit value
    int device = 4;                  ///< model number 1 to 4
    const char *devName = "no device"; ///< model name, a constant string

    /// The model a reply "PFG 00" D " " A " " B would give.
    static GeneratorModel fromDigits(char model, char clockA, char clockB);
};
