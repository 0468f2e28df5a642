// Arrays with fixed bounds, indexed from their lower bound, whose subscripts
// are checked: an index outside the bounds raises "Subscript out of range".
#pragma once

#include "pfErrors.h"

#include <array>
#include <cstdint>
#include <vector>

// A fixed array with indices Lo to Hi, every element zero at start.
template <typename T, int32_t Lo, int32_t Hi> class VbArray {
  public:
    T& operator()(int32_t i) {
        if (i < Lo || i > Hi)
            RaiseSubscript();
        return items_[static_cast<size_t>(i - Lo)];
    }
    const T& operator()(int32_t i) const {
        if (i < Lo || i > Hi)
            RaiseSubscript();
        return items_[static_cast<size_t>(i - Lo)];
    }
    static constexpr int32_t LBound() { return Lo; }
    static constexpr int32_t UBound() { return Hi; }
    void Clear() { items_ = {}; }

  private:
    std::array<T, static_cast<size_t>(Hi - Lo + 1)> items_{};
};

// A growable array with indices 0 to its upper bound; it starts with no
// elements at all, and then has no bounds (UBound raises an error).
template <typename T> class VbDynArray {
  public:
    T& operator()(int32_t i) {
        if (i < 0 || static_cast<size_t>(i) >= items_.size())
            RaiseSubscript();
        return items_[static_cast<size_t>(i)];
    }
    const T& operator()(int32_t i) const {
        if (i < 0 || static_cast<size_t>(i) >= items_.size())
            RaiseSubscript();
        return items_[static_cast<size_t>(i)];
    }
    int32_t UBound() const {
        if (items_.empty())
            RaiseSubscript();
        return static_cast<int32_t>(items_.size()) - 1;
    }
    bool HasElements() const { return !items_.empty(); }
    // Grows or shrinks to indices 0 to ub, keeping the contents; new elements are zero.
    void ReDimPreserve(int32_t ub) { items_.resize(static_cast<size_t>(ub) + 1); }
    void Erase() { items_.clear(); }

  private:
    std::vector<T> items_;
};
