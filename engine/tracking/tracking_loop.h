// The tracking thread's body: start-up, then every frame of the unit's stream into at most one
// spot for the frame dispatch.
#pragma once

#include <cstdint>
#include <span>

namespace penwise {

// The tracking thread's body; returns only by TrackingThreadEnd (the unit went away) or with
// the process.
void ReadSign();

// Makes ReadSign the standard body of the controller's tracking threads. Every program that runs
// the engine calls it once while it wires itself, before a unit can arrive.
void installTrackingLoop();

// A data frame's ten bytes after its marker, unscrambled: the first spot's reading, the second
// one's (sent as a sum with the first; a difference below zero wraps to a value no range test
// passes), the first spot's status and the status sum.
struct FrameReadings {
  double u1 = 0, v1 = 0;
  double u2 = 0, v2 = 0;
  uint8_t s1 = 0;
  uint8_t sum = 0;
};
FrameReadings decodeFrameWords(std::span<const uint8_t, 10> frame, uint16_t maskU, uint16_t maskV);

// One data frame's ten bytes after its marker: sets SPOT as the frame says and returns what the
// frame dispatch is to be told (1: a spot of this frame, 0: none). Logs out-of-range readings.
int decodeDataFrame(const uint8_t frame[10]);

// One turn of the frame loop: skips to the next marker, counts the frame, decodes it and hands
// it to SignB. Returns the value handed over.
int processFrame();

}  // namespace penwise
