// The two picture slots of a painted viewer: a preparation draws into the back
// slot and flips it to the front; paint shows the front one without copying.
//
// Threads: one preparation at a time (the viewer's prepare lock) uses Back()
// and Flip(); Paint and Front run on the GUI thread (or Qt Quick's paint
// step). The display lock guards the front index and the front slot: Flip
// holds it only for the swap, Paint while it draws.
#pragma once

#include <array>
#include <mutex>

#include <QImage>
#include <QPainter>
#include <QRect>
#include <opencv2/core.hpp>

namespace mirstad_sdk {

class PictureSlots {
public:
    struct Slot {
        cv::Mat picture;  // 8-bit, blue, green, red
        QRect placement;  // where it goes in the item
    };

    // The slot not shown; only the preparing thread touches it.
    Slot& Back() { return slots_[BackIndex()]; }
    int BackIndex() const { return 1 - front_; }
    void Flip() {
        std::lock_guard<std::mutex> lock(display_mutex_);
        front_ = 1 - front_;
    }
    // Draws the front picture at its placement; nothing before the first flip.
    void Paint(QPainter* painter) const {
        std::lock_guard<std::mutex> lock(display_mutex_);
        const Slot& front = slots_[front_];
        if (front.picture.empty()) return;
        const QImage image(front.picture.data, front.picture.cols, front.picture.rows,
                           static_cast<qsizetype>(front.picture.step), QImage::Format_BGR888);
        painter->drawImage(front.placement.topLeft(), image);
    }
    // A copy of the front slot.
    Slot Front() const {
        std::lock_guard<std::mutex> lock(display_mutex_);
        return {slots_[front_].picture.clone(), slots_[front_].placement};
    }
    // Runs `use` on the front slot under the display lock.
    template <typename Use>
    void WithFront(Use use) const {
        std::lock_guard<std::mutex> lock(display_mutex_);
        use(slots_[front_]);
    }

private:
    mutable std::mutex display_mutex_;
    std::array<Slot, 2> slots_;
    int front_ = 0;  // written under display_mutex_ by the preparing thread only
};

}  // namespace mirstad_sdk
