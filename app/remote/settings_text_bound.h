#pragma once
// The longest text a stored settings value may be (a settings name, an
// alias, a camera serial number, an address): a longer one is refused like
// any value out of its bounds, whether it comes from "conf.ini" or from a
// remote call that stores it.

namespace settings_text {

inline constexpr int kMaxLength = 256;

}  // namespace settings_text
