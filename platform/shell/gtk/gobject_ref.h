#pragma once

// Owning handles for the C objects the GTK backend keeps as members. Included by the backend's
// .cpp files only, so no GLib header reaches users of the backend.

#include <glib-object.h>

#include <utility>

namespace platform::shell::gtk {

// One strong reference to a GObject. Move-only; the reference is dropped when the handle goes.
// It adopts the reference it is given: pass a new (full) reference, or use `retain` to take a
// reference of its own to an object somebody else owns (a floating object is sunk).
template <class T> class GObjectRef {
  public:
    GObjectRef() = default;
    explicit GObjectRef(T* adopted) : m_object(adopted) {}
    ~GObjectRef() { reset(); }

    GObjectRef(GObjectRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GObjectRef& operator=(GObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;

    static GObjectRef retain(T* object) {
        return GObjectRef(object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr);
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    void reset() {
        if (m_object)
            g_object_unref(std::exchange(m_object, nullptr));
    }

  private:
    T* m_object = nullptr;
};

} // namespace platform::shell::gtk
