#include "gentl/hal/data_stream_gev_connected.h"

#include "gentl/api/raise.h"

namespace GenTL {

GC_ERROR DataStreamGevConnected::OpenWithEngineHal(IHALGvsp* given, bool accepted, EngineHalMaker make,
                                                   const char* function, const char* refusal) {
    if (m_isOpen.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    if (given && !accepted) return GENTL_RAISE(function, GC_ERR_INVALID_PARAMETER, refusal);
    if (given)
        m_pEngineHal.reset(given);
    else
        m_pEngineHal = make();
    m_isOpen = true;
    return GC_ERR_SUCCESS;
}

void DataStreamGevConnected::JoinGrabThread() {
    if (!m_grabThread.joinable()) return;
    m_grabThread.interrupt();
    m_grabThread.join();
}

GC_ERROR DataStreamGevConnected::Close() {
    if (!m_isOpen.load() || m_isGrabbing.load()) return StoreBareError(GC_ERR_RESOURCE_IN_USE);
    m_isOpen = false;
    m_pEngineHal.reset();
    return GC_ERR_SUCCESS;
}

GC_ERROR DataStreamGevConnected::WaitForNextLeader(uint64_t iTimeout) {
    if (!m_isOpen.load() || !m_pEngineHal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    return m_pEngineHal->WaitForNextLeader(iTimeout);
}

GC_ERROR DataStreamGevConnected::ResetWaitForNextLeader() {
    if (!m_isOpen.load() || !m_pEngineHal) return StoreBareError(GC_ERR_INVALID_HANDLE);
    return m_pEngineHal->ResetWaitForNextLeader();
}

}  // namespace GenTL
