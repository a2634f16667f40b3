#pragma once
// The block-id rules every GVSP receiver shares are the shared assembler's
// (platform/gvsp/gvsp_block_id.h), the driver's as well; named here in the
// producer's namespace.

#include "platform/gvsp/gvsp_block_id.h"

namespace GenTL {

using tavric::gvsp::BlockIdGap;
using tavric::gvsp::BlocksBehind;
using tavric::gvsp::CountedBlockIdGap;
using tavric::gvsp::IsOlderBlockId;
using tavric::gvsp::kStragglerWindow;
using tavric::gvsp::NextBlockId;

}  // namespace GenTL
