// The views of BatchBuffers that both batch classes expose, written once over the batch type
// Env. The planes, the legal lists and the mask are kept up to date only while a view of them
// lives: making one watches them (watch_view, which each class defines for its batch), and the
// view's end unwatches them. A view of the planes or the mask keeps the legal lists as well.
#pragma once

#include <Python.h>

#include <cstdint>

#include "game/bitboard/bitboard.h"
#include "python/borrow.h"
#include "python/vec/batch_array.h"
#include "python/vec/vec_object.h"
#include "vec/batch_buffers.h"

namespace kestrix::python::batch {

// Watches `view` of the batch's buffers, writing them first where they are not kept; false
// with an error set.
bool watch_view(kestrix::vec::VecEnv& env, kestrix::vec::BatchBuffers::View view);
bool watch_view(kestrix::vec::SeatBatch& env, kestrix::vec::BatchBuffers::View view);

// The getter of a view that make(obj, env, num_envs) makes, under a shared borrow.
template <class Env>
PyObject* make_view(PyObject* (*make)(PyObject*, Env&, Py_ssize_t), PyObject* obj) {
  auto* self = as_batch<Env>(obj);
  const SharedBorrow borrow(self->borrow);
  if (!borrow) return nullptr;
  return make(obj, *self->env, static_cast<Py_ssize_t>(self->env->size()));
}
template <auto Make>
PyObject* get_view(PyObject* obj, void*) {
  return make_view(Make, obj);
}

template <class Env, kestrix::vec::BatchBuffers::View View>
void unwatch(PyObject* obj) {
  as_batch<Env>(obj)->env->unwatch(View);
}

using Watched = kestrix::vec::BatchBuffers::View;

template <class Env>
PyObject* planes(PyObject* obj, Env& env, Py_ssize_t games) {
  if (!watch_view(env, Watched::Planes)) return nullptr;
  return new_batch_view(obj, env.buffers().planes(), "B", 1, {games, 3, 4, ROWS, COLS},
                        unwatch<Env, Watched::Planes>);
}
template <class Env>
PyObject* action_mask(PyObject* obj, Env& env, Py_ssize_t games) {
  if (!watch_view(env, Watched::Mask)) return nullptr;
  return new_batch_view(obj, env.buffers().action_mask(), "B", 1, {games, ActionSet::GRID_SIZE},
                        unwatch<Env, Watched::Mask>);
}
template <class Env>
PyObject* legal_actions(PyObject* obj, Env& env, Py_ssize_t) {
  if (!watch_view(env, Watched::Lists)) return nullptr;
  const auto legal = env.buffers().legal();
  return new_batch_view(obj, legal.data(), "H", sizeof(std::uint16_t),
                        {static_cast<Py_ssize_t>(legal.size())}, unwatch<Env, Watched::Lists>);
}
template <class Env>
PyObject* legal_offsets(PyObject* obj, Env& env, Py_ssize_t games) {
  if (!watch_view(env, Watched::Lists)) return nullptr;
  return new_batch_view(obj, env.buffers().offsets(), "q", sizeof(std::int64_t), {games + 1},
                        unwatch<Env, Watched::Lists>);
}
template <class Env>
PyObject* pieces(PyObject* obj, Env& env, Py_ssize_t games) {
  return new_batch_view(obj, env.buffers().pieces(), "B", 1, {games, 4, NUM_PIECE_TYPES});
}
template <class Env>
PyObject* agent_selection(PyObject* obj, Env& env, Py_ssize_t games) {
  return new_batch_view(obj, env.buffers().seat(), "B", 1, {games});
}
template <class Env>
PyObject* ended(PyObject* obj, Env& env, Py_ssize_t games) {
  return new_batch_view(obj, env.buffers().ended(), "?", sizeof(bool), {games});
}

}  // namespace kestrix::python::batch
