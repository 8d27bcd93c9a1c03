// The undo steps of a text a user types into. A run of typing, of Backspace
// or of Delete becomes one step, as in the toolkit's editors; any other edit,
// or a caret move between two (`breakRun`), starts a new one.
#pragma once

#include <QString>

#include <cstddef>
#include <vector>

namespace velto::design {

struct TypedEdit {
    qsizetype at;
    QString removed, inserted;
    qsizetype caretBefore = 0, anchorBefore = 0;
};

class TypedEdits {
public:
    // `mayMerge`: the edit is a typed character or a single deletion.
    void record(TypedEdit edit, bool mayMerge);
    // The step to undo or redo, or null; the caller applies it.
    const TypedEdit* undo();
    const TypedEdit* redo();
    bool canUndo() const { return done_ > 0; }
    bool canRedo() const { return done_ < edits_.size(); }
    void breakRun() { merging_ = false; }
    void clear();

private:
    static constexpr std::size_t maxSteps = 200;
    std::vector<TypedEdit> edits_;
    std::size_t done_ = 0;  // edits_[0, done_) are applied
    bool merging_ = false;  // the last step may take the next typed run
};

}  // namespace velto::design
