#pragma once
// Event adapter for GigE Vision message-channel events: takes one EVENT_CMD or
// EVENTDATA_CMD message (GVCP header included) and hands each event it holds
// to the node map's event port with the same event id, so that the event
// features read the event's bytes and their callbacks fire.

#include <GenApi/INodeMap.h>

namespace GenApi_3_3_TAVRIC {

class GENAPI_API CEventAdapter {
public:
    virtual ~CEventAdapter();
    void AttachNodeMap(INodeMap* nodeMap) { nodeMap_ = nodeMap; }
    void DetachNodeMap() { nodeMap_ = nullptr; }
    virtual void DeliverMessage(const uint8_t message[], uint32_t numBytes) = 0;

protected:
    explicit CEventAdapter(INodeMap* nodeMap) : nodeMap_(nodeMap) {}
    INodeMap* nodeMap_;
};

class GENAPI_API CEventAdapterGEV : public CEventAdapter {
public:
    explicit CEventAdapterGEV(INodeMap* nodeMap = nullptr);
    // Delivers the messages it can read; a message shorter than its header or
    // of another command is ignored.
    void DeliverMessage(const uint8_t message[], uint32_t numBytes) override;
    // One event: its id and its bytes (the 16- or 24-byte event header and the data).
    void DeliverEventMessage(uint16_t eventId, const uint8_t* bytes, uint32_t numBytes);
};

}  // namespace GenApi_3_3_TAVRIC
