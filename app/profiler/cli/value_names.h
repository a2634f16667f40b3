// Readable names of the measured values, in MetaImage::data order.
#pragma once

namespace mirstad_sdk {

const char* ValueName(int index);

}  // namespace mirstad_sdk
