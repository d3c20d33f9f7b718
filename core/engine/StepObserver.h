#pragma once
/// Who hears the steps of a run.

#include "engine/PlayedStep.h"

/// Hears each step the engine plays, on the engine's thread, in order.
class StepObserver {
public:
    virtual ~StepObserver() = default;
    virtual void stepPlayed(const PlayedStep &step) = 0;
};
