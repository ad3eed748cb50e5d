// Guards for the borrow flag of a Python object that wraps engine state. The flag is 0 when
// free, the number of shared borrows in progress, or all ones during the one exclusive borrow.
// A borrow that cannot be had fails at once instead of waiting: the only way to meet a busy
// flag is a second thread working on the same object, and waiting would hide that race.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstdint>

namespace kestrix::python {

using BorrowFlag = std::atomic<std::uint32_t>;

inline constexpr std::uint32_t EXCLUSIVELY_BORROWED = 0xFFFFFFFFu;

// A shared borrow: false when refused, with RuntimeError "Already mutably borrowed" raised.
class SharedBorrow {
 public:
  explicit SharedBorrow(BorrowFlag& flag) {
    std::uint32_t seen = flag.load();
    do {
      // The last count below all ones is refused too: taking it would read as exclusive.
      if (seen >= EXCLUSIVELY_BORROWED - 1) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return;
      }
    } while (!flag.compare_exchange_weak(seen, seen + 1));
    flag_ = &flag;
  }
  SharedBorrow(const SharedBorrow&) = delete;
  SharedBorrow& operator=(const SharedBorrow&) = delete;
  ~SharedBorrow() {
    if (flag_ != nullptr) flag_->fetch_sub(1);
  }

  explicit operator bool() const { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_ = nullptr;
};

// The exclusive borrow: false when refused, with RuntimeError "Already borrowed" raised.
class ExclusiveBorrow {
 public:
  explicit ExclusiveBorrow(BorrowFlag& flag) {
    std::uint32_t free = 0;
    if (!flag.compare_exchange_strong(free, EXCLUSIVELY_BORROWED)) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      return;
    }
    flag_ = &flag;
  }
  ExclusiveBorrow(const ExclusiveBorrow&) = delete;
  ExclusiveBorrow& operator=(const ExclusiveBorrow&) = delete;
  ~ExclusiveBorrow() {
    if (flag_ != nullptr) flag_->store(0);
  }

  explicit operator bool() const { return flag_ != nullptr; }

 private:
  BorrowFlag* flag_ = nullptr;
};

}  // namespace kestrix::python
