#include "velto/design/typed_edits.h"

#include <utility>

namespace velto::design {

void TypedEdits::record(TypedEdit edit, bool mayMerge) {
    edits_.resize(done_);
    TypedEdit* last = mayMerge && merging_ && done_ > 0 ? &edits_.back() : nullptr;
    const qsizetype to = edit.at + edit.removed.size();
    if (last && edit.removed.isEmpty() && last->removed.isEmpty() && last->at + last->inserted.size() == edit.at) {
        last->inserted += edit.inserted;  // typing on
    } else if (last && edit.inserted.isEmpty() && last->inserted.isEmpty() && to == last->at) {
        last->removed.prepend(edit.removed);  // Backspace on
        last->at = edit.at;
    } else if (last && edit.inserted.isEmpty() && last->inserted.isEmpty() && edit.at == last->at) {
        last->removed += edit.removed;  // Delete on
    } else {
        edits_.push_back(std::move(edit));
        if (edits_.size() > maxSteps) edits_.erase(edits_.begin());
        done_ = edits_.size();
    }
    merging_ = mayMerge;
}

const TypedEdit* TypedEdits::undo() {
    merging_ = false;
    return done_ > 0 ? &edits_[--done_] : nullptr;
}

const TypedEdit* TypedEdits::redo() {
    merging_ = false;
    return done_ < edits_.size() ? &edits_[done_++] : nullptr;
}

void TypedEdits::clear() {
    edits_.clear();
    done_ = 0;
    merging_ = false;
}

}  // namespace velto::design
