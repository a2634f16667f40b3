// One read of a data model's list models under the reader/writer handshake.
//
//   ListModelReadGuard read(model, reader_id);
//   if (read.ok()) { ...read model->TimeList() etc. in place... }
//
// The guard marks the reader in use, and unmarks it when it goes out of scope
// on every path, so a reader cannot leave the camera thread's writer waiting.
// ok() is false while a writer holds the lists: skip the read then. Never take
// the model's locks (property getters) while ok() is true.
#pragma once

#include "app/store/beam_data_model.h"

namespace mirstad_sdk {

class ListModelReadGuard {
public:
    ListModelReadGuard(BeamDataModel* model, int reader_id) : model_(model), reader_id_(reader_id) {
        if (model_ == nullptr) return;
        model_->SetListModelInUse(reader_id_, true);
        ok_ = !model_->IsWriting();
        if (!ok_) Unmark();
    }
    ~ListModelReadGuard() { Unmark(); }

    ListModelReadGuard(const ListModelReadGuard&) = delete;
    ListModelReadGuard& operator=(const ListModelReadGuard&) = delete;

    bool ok() const { return ok_; }
    // Ends the read early.
    void Unmark() {
        if (model_ != nullptr) model_->SetListModelInUse(reader_id_, false);
        model_ = nullptr;
        ok_ = false;
    }

private:
    BeamDataModel* model_;
    int reader_id_;
    bool ok_ = false;
};

}  // namespace mirstad_sdk
