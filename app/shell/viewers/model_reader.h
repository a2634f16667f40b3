// A graph viewer's hold on the data model it reads: the model (not owned),
// this viewer's reader entry there, and the connection that turns the model's
// listModelChanged into a new picture. Moving to another model removes the
// entry and the connection on the previous one; so does destruction, when the
// model still exists.
//
// Threads: Attach and Detach on the GUI thread, under the viewer's prepare
// lock, so a preparation sees the model and its reader id together.
#pragma once

#include <functional>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include "app/store/beam_data_model.h"

namespace mirstad_sdk {

class ModelReader {
public:
    ModelReader() = default;
    ~ModelReader() { Detach(); }
    ModelReader(const ModelReader&) = delete;
    ModelReader& operator=(const ModelReader&) = delete;

    // A null model changes nothing (returns false).
    bool Attach(BeamDataModel* model, QObject* receiver, std::function<void()> onChange) {
        if (model == nullptr) return false;
        Detach();
        model_ = model;
        alive_ = model;
        readerId_ = model->AddListModelReader();
        connection_ = QObject::connect(model, &BeamDataModel::listModelChanged, receiver, std::move(onChange));
        return true;
    }
    void Detach() {
        QObject::disconnect(connection_);
        if (model_ != nullptr && alive_) model_->RemoveListModelReader(readerId_);
        model_ = nullptr;
        alive_ = nullptr;
        readerId_ = -1;
    }
    BeamDataModel* model() const { return model_; }
    int readerId() const { return readerId_; }

private:
    BeamDataModel* model_ = nullptr;
    QPointer<BeamDataModel> alive_;  // null once the model is destroyed
    int readerId_ = -1;
    QMetaObject::Connection connection_;
};

}  // namespace mirstad_sdk
