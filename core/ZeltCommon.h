#pragma once
/// Shared small types of the engine, the link and the display.

#include <cstdint>

typedef std::uint8_t u8;
typedef std::uint16_t u16;
