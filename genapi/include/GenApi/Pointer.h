/*
 * Narrows a node interface pointer to the interface a caller wants with a dynamic_cast, done once
 * when the pointer is made or assigned, so later uses cost no more than a null check. It borrows
 * the node: nothing here deletes it, and a CPointer must not be used after the node is destroyed.
 * The aliases at the end fix the target interface and take IBase as the source.
 */
#pragma once
// CPointer: a node pointer narrowed to one interface. It is null when the node
// lacks that interface; using a null one throws LogicalErrorException
// "NULL pointer dereferenced".

#include <GCBase/GCException.h>
#include <GenApi/IBoolean.h>
#include <GenApi/ICategory.h>
#include <GenApi/ICommand.h>
#include <GenApi/IEnumeration.h>
#include <GenApi/IFloat.h>
#include <GenApi/IInteger.h>
#include <GenApi/INode.h>
#include <GenApi/IPort.h>
#include <GenApi/IRegister.h>
#include <GenApi/IString.h>

namespace GenApi_3_3_TAVRIC {

template <class T, class B = IBase>
class CPointer {
public:
    CPointer() = default;
    // Also takes a nullptr literal, from which the template below cannot deduce U; dynamic_cast of
    // null gives null.
    CPointer(B* p) : ptr_(dynamic_cast<T*>(p)) {}
    template <class U>
    CPointer(U* p) : ptr_(p ? dynamic_cast<T*>(p) : nullptr) {}
    template <class U, class V>
    CPointer(const CPointer<U, V>& other)
        : ptr_(other.IsValid() ? dynamic_cast<T*>(static_cast<U*>(other)) : nullptr) {}

    template <class U>
    CPointer& operator=(U* p) {
        ptr_ = p ? dynamic_cast<T*>(p) : nullptr;
        return *this;
    }

    bool IsValid() const { return ptr_ != nullptr; }
    // Hands out the raw pointer unchecked, so null comes back as null, unlike -> and *, which go
    // through Checked().
    operator T*() const { return ptr_; }
    T* operator->() const { return Checked(); }
    T& operator*() const { return *Checked(); }
    void Release() { ptr_ = nullptr; }

    bool operator==(std::nullptr_t) const { return ptr_ == nullptr; }
    bool operator!=(std::nullptr_t) const { return ptr_ != nullptr; }

private:
    T* Checked() const {
        // __FILE__ and __LINE__ expand here, so the exception names this header and not the
        // caller's line.
        if (!ptr_) throw GenICam_3_3_TAVRIC::LogicalErrorException("NULL pointer dereferenced", __FILE__, __LINE__);
        return ptr_;
    }
    T* ptr_ = nullptr;
};

using CBasePtr = CPointer<IBase>;
using CNodePtr = CPointer<INode>;
using CValuePtr = CPointer<IValue>;
using CIntegerPtr = CPointer<IInteger>;
using CFloatPtr = CPointer<IFloat>;
using CBooleanPtr = CPointer<IBoolean>;
using CCommandPtr = CPointer<ICommand>;
using CStringPtr = CPointer<IString>;
using CEnumerationPtr = CPointer<IEnumeration>;
using CEnumEntryPtr = CPointer<IEnumEntry>;
using CRegisterPtr = CPointer<IRegister>;
using CCategoryPtr = CPointer<ICategory>;
using CPortPtr = CPointer<IPort>;

}  // namespace GenApi_3_3_TAVRIC
