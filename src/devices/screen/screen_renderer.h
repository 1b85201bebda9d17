// The screen as the window shows it: the text plane over the graphics plane,
// text in white glyphs, the graphics in the eight-colour palette. One
// renderer serves the window and the snapshots, so a snapshot is exactly what
// the window shows.
#pragma once

#include <array>
#include <cstdint>

#include "devices/screen/font.h"
#include "platform/screen/screen_model.h"

namespace mirudan::platform {

class ScreenRenderer {
 public:
  static constexpr int kWidth = ScreenModel::kWidth;
  static constexpr int kHeight = ScreenModel::kHeight;
  static constexpr int kCellWidth = 8;
  static constexpr int kCellHeight = 16;
  static constexpr std::uint8_t kTextColour = 7;

  // The palette, 0xRRGGBB by colour number (bit 0 blue, bit 1 red, bit 2 green).
  static constexpr std::array<std::uint32_t, 8> kPalette = {
      0x000000, 0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};

  explicit ScreenRenderer(const Font& font) : font_(font) {}

  // The colour number of every pixel as shown, row by row (kWidth x kHeight
  // bytes): the graphics plane, with the set pixels of each text glyph in
  // white over it. A blank cell, or a glyph's clear pixels, leave the
  // graphics visible.
  void composeColours(const ScreenModel& model, std::uint8_t* out) const;

  // The same as 8-bit RGB triples (kWidth x kHeight x 3 bytes).
  void renderRgb(const ScreenModel& model, std::uint8_t* out) const;

  // The status strip below the screen (kWidth x kStatusHeight colour
  // numbers): the status line's text in kStatusColour on black, under a
  // line in kStatusRuleColour that parts it from the screen. Not part of
  // the screen: snapshots never show it.
  static constexpr int kStatusHeight = kCellHeight;
  static constexpr std::uint8_t kStatusColour = 5;      // cyan
  static constexpr std::uint8_t kStatusRuleColour = 1;  // blue
  void composeStatus(const StatusLine& status, std::uint8_t* out) const;

 private:
  const Font& font_;
};

}  // namespace mirudan::platform
