/*
 * Tests the automation layer: how a Variant owns, copies and prints its value, how safe arrays
 * keep or refuse their bounds, how ChangeType converts and which code it fails with, how a
 * DispatchDriver calls an object's members by dispid, how creation by ProgID goes through
 * registered class objects, and how connection points deliver events to sinks. TestObject lets
 * each test supply the object's Invoke through member and, built with a counter, tracks how many
 * instances are alive. Tests read reference counts with Refs and see a final Release when the
 * counter falls back to zero.
 */
#include "platform/automation/core/automation_error.h"
#include "platform/automation/core/camera_software_ids.h"
#include "platform/automation/core/class_objects.h"
#include "platform/automation/core/connection_points.h"
#include "platform/automation/core/dispatch.h"
#include "platform/automation/core/dispatch_object.h"
#include "platform/automation/core/safe_array.h"
#include "tests/support/automation_call.h"
#include "tests/support/star_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// An object that records its calls and whose members a test supplies.
class TestObject : public DispatchObject {
public:
    // Receives what Invoke receives: dispid, flags, the argument array with its count, and the
    // result to fill. When unset, Invoke answers DISP_E_MEMBERNOTFOUND.
    std::function<HRESULT(DISPID, uint16_t, Variant*, uint32_t, Variant&)> member;
    int* alive = nullptr;  // counts live objects

    TestObject()
    {
        if (alive) ++*alive;
    }
    // The counter must not be null; the destructor decrements it, so a counter back at zero shows
    // that every object built with it was destroyed.
    explicit TestObject(int* counter) : alive(counter) { ++*alive; }
    // AddRef then Release leaves the count unchanged, and Release's return value is the count the
    // caller already held, with no extra reference.
    uint32_t Refs()
    {
        AddRef();
        return Release();
    }

protected:
    // Protected, so an object ends only through its last Release, never through delete from
    // outside.
    ~TestObject() override
    {
        if (alive) --*alive;
    }
    HRESULT Invoke(DISPID dispid, uint16_t flags, Variant* args, uint32_t argCount, Variant& result) override
    {
        return member ? member(dispid, flags, args, argCount, result) : DISP_E_MEMBERNOTFOUND;
    }
};

using testsupport::CodeOf;

}  // namespace

// References traced: new gives 1, the Variant adds one (2), the copy adds one (3), the move only
// transfers (still 3, copy empty), leaving the scope drops two (1), and the final Release brings
// alive to 0.
TEST(AutomationVariant, DispatchValuesHoldTheirOwnReference)
{
    int alive = 0;
    auto* object = new TestObject(&alive);
    {
        Variant v = Variant::Dispatch(object->Dispatch());
        EXPECT_EQ(object->Refs(), 2u);
        Variant copy = v;
        EXPECT_EQ(copy.DispatchValue(), object->Dispatch());
        EXPECT_EQ(object->Refs(), 3u);
        Variant moved = std::move(copy);
        EXPECT_EQ(object->Refs(), 3u);
        EXPECT_TRUE(copy.IsEmpty());
        EXPECT_FALSE(v.ToText());  // an object has no text
    }
    EXPECT_EQ(object->Refs(), 1u);
    object->Release();
    EXPECT_EQ(alive, 0);
    // A null object still gives a dispatch-typed variant, not an empty one.
    EXPECT_EQ(Variant::Dispatch(nullptr).Type(), VT_DISPATCH);
}

TEST(AutomationVariant, ArraysAreCopiedDeeplyAndKeepTheirBounds)
{
    // Two elements in dimension 1 starting at -1 and one in dimension 2 starting at 5, so the
    // bounds read back below are -1..0 and 5..5.
    SafeArrayPtr strings = MakeSafeArray2D(VT_VARIANT, 2, 1, -1, 5);
    ASSERT_TRUE(strings);
    Variant* elements = SafeArrayData<Variant>(strings.get());
    elements[0] = Variant::String("first");
    elements[1] = Variant::I4(7);
    // release hands the array to the Variant, which then owns it.
    Variant v = Variant::Array(strings.release());
    EXPECT_EQ(v.Type(), VT_ARRAY | VT_VARIANT);

    Variant copy = v;
    ASSERT_TRUE(copy.ArrayValue());
    EXPECT_NE(copy.ArrayValue(), v.ArrayValue());
    // ArrayValue gives a const pointer, so writing into the copy needs the cast; the original must
    // still read "first" afterwards.
    SafeArrayData<Variant>(const_cast<QrvxSafeArray*>(copy.ArrayValue()))[0] = Variant::String("changed");
    EXPECT_EQ(SafeArrayData<Variant>(v.ArrayValue())[0].StringView(), "first");

    int32_t lower = 0, upper = 0;
    EXPECT_EQ(QrvxSafeArrayGetLBound(copy.ArrayValue(), 1, &lower), S_OK);
    EXPECT_EQ(QrvxSafeArrayGetUBound(copy.ArrayValue(), 1, &upper), S_OK);
    EXPECT_EQ(lower, -1);
    EXPECT_EQ(upper, 0);
    EXPECT_EQ(QrvxSafeArrayGetLBound(copy.ArrayValue(), 2, &lower), S_OK);
    EXPECT_EQ(QrvxSafeArrayGetUBound(copy.ArrayValue(), 2, &upper), S_OK);
    EXPECT_EQ(lower, 5);
    EXPECT_EQ(upper, 5);
    // The array has only two dimensions, so asking for a third fails with DISP_E_BADINDEX.
    EXPECT_EQ(QrvxSafeArrayGetUBound(copy.ArrayValue(), 3, &upper), DISP_E_BADINDEX);

    // DetachArray passes ownership to taken and empties v; a variant without an array gives null.
    SafeArrayPtr taken(v.DetachArray());
    EXPECT_TRUE(taken);
    EXPECT_TRUE(v.IsEmpty());
    EXPECT_EQ(Variant::I4(3).DetachArray(), nullptr);
}

TEST(AutomationVariant, ArraysThatCannotBeDescribedAreRefused)
{
    const QrvxSafeArrayBound three[3] = {{2, 0}, {2, 0}, {2, 0}};
    EXPECT_EQ(QrvxSafeArrayCreate(VT_R4, 3, three), nullptr);
    EXPECT_EQ(QrvxSafeArrayCreate(VT_R4, 0, three), nullptr);
    EXPECT_EQ(QrvxSafeArrayCreate(VT_BSTR, 1, three), nullptr);
    EXPECT_FALSE(MakeSafeArray2D(VT_R8, 65536, 65536));                 // 32 GiB
    // Here the count comes first, then the lower bound: 10 elements from INT32_MAX - 3 would end
    // at INT32_MAX + 6.
    EXPECT_FALSE(MakeSafeArray1D(VT_I4, 10, INT32_MAX - 3));             // upper bound past 32 bits
    EXPECT_FALSE(MakeSafeArray1D(VT_I4, 0, INT32_MIN));                  // upper bound below 32 bits
    // Four elements from INT32_MAX - 3 end exactly at INT32_MAX, which is accepted.
    EXPECT_TRUE(MakeSafeArray1D(VT_I4, 4, INT32_MAX - 3));
    // A zero-length dimension is accepted and holds no elements.
    SafeArrayPtr empty = MakeSafeArray2D(VT_R4, 0, 3);
    ASSERT_TRUE(empty);
    EXPECT_EQ(SafeArrayElementCount(empty.get()), 0u);
}

// Empty gives "", doubles print with up to 15 significant digits (one third gives fifteen 3s),
// large values switch to exponent form and true prints as "True".
TEST(AutomationVariant, TextOfEachKind)
{
    struct Case {
        Variant value;
        const char* text;
    } cases[] = {
        {Variant(), ""},
        {Variant::I2(-12), "-12"},
        {Variant::I4(2147483647), "2147483647"},
        {Variant::R4(0.1f), "0.1"},
        {Variant::R8(0.009), "0.009"},
        {Variant::R8(1.0 / 3), "0.333333333333333"},
        {Variant::R8(1e20), "1e+20"},
        {Variant::Bool(true), "True"},
        {Variant::String("12.5 mm"), "12.5 mm"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(c.value.ToText());
        EXPECT_EQ(*c.value.ToText(), c.text);
    }
}

TEST(AutomationDispatch, ResultsConvertToTheTypeAskedFor)
{
    // The rows cover the edges: -32768 fits VT_I2 but 32768 overflows, halves round to even (2.5
    // to 2, 3.5 to 4), NaN and 1e300 into VT_R4 overflow, strings are trimmed but a comma is no
    // decimal point, empty converts to zero, objects and arrays are mismatches.
    struct Case {
        Variant from;
        QrvxVarType to;
        HRESULT code;
        double value;  // numeric result when code is S_OK
    } cases[] = {
        {Variant::I4(-32768), VT_I2, S_OK, -32768},
        {Variant::I4(32768), VT_I2, DISP_E_OVERFLOW, 0},
        {Variant::R8(2.5), VT_I4, S_OK, 2},
        {Variant::R8(3.5), VT_I4, S_OK, 4},
        {Variant::R8(std::nan("")), VT_I4, DISP_E_OVERFLOW, 0},
        {Variant::R8(1e300), VT_R4, DISP_E_OVERFLOW, 0},
        {Variant::String(" 12.25 "), VT_R8, S_OK, 12.25},
        {Variant::String("12,25"), VT_R8, DISP_E_TYPEMISMATCH, 0},
        {Variant::String(""), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {Variant(), VT_I4, S_OK, 0},
        {Variant::I2(7), VT_R8, S_OK, 7},
        {Variant::Dispatch(nullptr), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {Variant::Array(MakeSafeArray1D(VT_I4, 1).release()), VT_R8, DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.Type()) + " -> " + std::to_string(c.to));
        Variant out;
        // ChangeType reports failure by throwing; CodeOf gives the code of what was thrown, S_OK
        // when the call returned.
        EXPECT_EQ(CodeOf([&] { out = ChangeType(c.from, c.to); }), c.code);
        if (c.code == S_OK) {
            EXPECT_EQ(out.Type(), c.to);
            // value_or(-1) makes a missing number fail the check, since no row expects -1.
            EXPECT_EQ(out.ToDouble().value_or(-1), c.value);
        }
    }
    EXPECT_EQ(ChangeType(Variant::R8(0.5), VT_BSTR).StringView(), "0.5");
    EXPECT_EQ(ChangeType(Variant(), VT_DISPATCH).Type(), VT_DISPATCH);
    // Asking for VT_VARIANT keeps the value's own type.
    EXPECT_EQ(ChangeType(Variant::I4(1), VT_VARIANT).Type(), VT_I4);
}

TEST(AutomationDispatch, DriverCallsMembersByDispid)
{
    int alive = 0;
    auto* object = new TestObject(&alive);
    int32_t stored = 0;
    std::vector<std::string> seen;
    object->member = [&](DISPID id, uint16_t flags, Variant* args, uint32_t n, Variant& result) -> HRESULT {
        seen.push_back(std::to_string(id) + ":" + std::to_string(flags) + ":" + std::to_string(n));
        // The first call is recorded as "78:4:1": a property put arrives with flag value 4 and
        // exactly one argument.
        if (id == 78 && flags == DISPATCH_PROPERTYPUT && n == 1) {
            stored = args[0].ToInt32().value_or(-1);
            return S_OK;
        }
        if (id == 4 && flags == DISPATCH_PROPERTYGET) {
            // The member answers a string; GetProperty(4, VT_I4) gets 640 only by converting it to
            // the type asked for.
            result = Variant::String("640");
            return S_OK;
        }
        if (id == 15 && flags == DISPATCH_METHOD && n == 1) {
            // The member overwrites its argument, yet the caller's name stays "EGAIN", so the
            // driver passes its own copies.
            args[0] = Variant::String("changed by the member");
            result = Variant::R8(1.5);
            return S_OK;
        }
        // An exception thrown by a member reaches the caller as DISP_E_EXCEPTION.
        if (id == 36) throw std::runtime_error("member failed");
        return DISP_E_MEMBERNOTFOUND;
    };
    {
        DispatchDriver driver(object->Dispatch());
        driver.SetProperty(78, Variant::I4(258));
        EXPECT_EQ(stored, 258);
        EXPECT_EQ(driver.GetProperty(4, VT_I4).lVal, 640);
        const Variant name = Variant::String("EGAIN");
        EXPECT_EQ(driver.InvokeHelper(15, DISPATCH_METHOD, VT_VARIANT, {name}).dblVal, 1.5);
        EXPECT_EQ(name.StringView(), "EGAIN");  // the caller's argument is not changed
        // Asking for VT_EMPTY discards the member's result.
        EXPECT_EQ(driver.InvokeHelper(15, DISPATCH_METHOD, VT_EMPTY, {name}).Type(), VT_EMPTY);
        EXPECT_EQ(CodeOf([&] { driver.InvokeHelper(36, DISPATCH_METHOD, VT_EMPTY); }), DISP_E_EXCEPTION);
        EXPECT_EQ(CodeOf([&] { driver.GetProperty(99); }), DISP_E_MEMBERNOTFOUND);
        // Only dispid 15 with DISPATCH_METHOD is answered, so getting it as a property finds no
        // member.
        EXPECT_EQ(CodeOf([&] { driver.GetProperty(15, VT_DISPATCH); }), DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(seen.front(), "78:4:1");

        // The moved-from driver holds nothing: it tests false and its calls give E_POINTER, while
        // the object stays alive through the moved-to driver.
        DispatchDriver moved(std::move(driver));
        EXPECT_FALSE(driver);
        EXPECT_EQ(CodeOf([&] { driver.GetProperty(4); }), E_POINTER);
        EXPECT_EQ(alive, 1);
    }
    EXPECT_EQ(alive, 0);  // the driver released its reference

    // A driver attached without auto-release leaves the reference to its owner.
    auto* borrowed = new TestObject(&alive);
    {
        // false attaches without auto-release, so leaving the scope must not drop the owner's
        // reference; Refs stays 1.
        DispatchDriver driver(borrowed->Dispatch(), false);
    }
    EXPECT_EQ(borrowed->Refs(), 1u);
    DispatchDriver owner(borrowed->Dispatch());
    // DetachDispatch hands the reference to the caller, whose own Release then ends the object.
    QrvxDispatch* detached = owner.DetachDispatch();
    EXPECT_FALSE(owner);
    detached->vtbl->Release(detached);
    EXPECT_EQ(alive, 0);
}

TEST(AutomationDispatch, CreationByProgIdThroughTheProgramsClassObjects)
{
    testsupport::TempDir dir;
    // Both folders point at an empty temporary folder, so only the class objects registered in
    // this process can answer a creation.
    setenv("QRVX_CLASS_DIR", dir.path().c_str(), 1);
    setenv("QRVX_DESKTOP_DIR", dir.path().c_str(), 1);  // no program serves anything here

    int alive = 0;
    // The factory makes a new object on each creation; the cookie it returns is what revokes it.
    const uint32_t cookie = RegisterClassObject(ccdsoft::kImageProgId, [&](QrvxDispatch** object) {
        *object = (new TestObject(&alive))->Dispatch();
        return S_OK;
    });
    const uint32_t refusing =
        RegisterClassObject("Refusing.Class", [](QrvxDispatch**) { return HRESULT(CLASS_E_CLASSNOTAVAILABLE); });
    {
        DispatchDriver driver;
        EXPECT_TRUE(driver.CreateDispatch("ccdsoft.image"));  // ProgIDs without regard to case
        EXPECT_EQ(alive, 1);
        AutomationError error(S_OK);
        // A failed creation still releases the object the driver held before, and the factory's
        // failure code is passed through.
        EXPECT_FALSE(driver.CreateDispatch("Refusing.Class", &error));
        EXPECT_EQ(alive, 0);  // the earlier object was released
        EXPECT_EQ(error.Code(), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_FALSE(driver.CreateDispatch("Nobody.Serves", &error));
        EXPECT_EQ(error.Code(), REGDB_E_CLASSNOTREG);
        EXPECT_EQ(error.GetErrorMessage(), "The class is not registered.");
        // The argument caps the text's length: the first 9 characters of the message are "The
        // class".
        EXPECT_EQ(error.GetErrorMessage(9), "The class");
    }
    // A cookie can be revoked once; after that the ProgID no longer creates anything.
    EXPECT_TRUE(RevokeClassObject(cookie));
    EXPECT_FALSE(RevokeClassObject(cookie));
    RevokeClassObject(refusing);
    DispatchDriver driver;
    EXPECT_FALSE(driver.CreateDispatch(ccdsoft::kImageProgId));
    // The variables are cleared so later tests do not look for classes in a folder that no longer
    // exists.
    unsetenv("QRVX_CLASS_DIR");
    unsetenv("QRVX_DESKTOP_DIR");
}

TEST(AutomationConnectionPoints, SinksReceiveEventsUntilTheyDisconnect)
{
    const std::string iid = maxim::camera::kEventIid;
    int alive = 0;
    auto* source = new TestObject(&alive);
    ConnectionPoints points({iid});
    source->member = [&](DISPID id, uint16_t flags, Variant* args, uint32_t n, Variant& result) {
        HRESULT hr = DISP_E_MEMBERNOTFOUND;
        // hr starts as not found, so a dispid the connection points do not handle reports
        // DISP_E_MEMBERNOTFOUND.
        points.HandleInvoke(id, flags, args, n, result, hr);
        return hr;
    };
    std::vector<std::string> received;
    auto makeSink = [&](const std::string& name) {
        auto* sink = new TestObject(&alive);
        // Each sink accepts only the notify method with one argument and records its name followed
        // by that argument, such as "a1".
        sink->member = [&received, name](DISPID id, uint16_t flags, Variant* args, uint32_t n, Variant&) {
            if (id != maxim::camera::kNotify || flags != DISPATCH_METHOD || n != 1) return DISP_E_MEMBERNOTFOUND;
            received.push_back(name + std::to_string(args[0].iVal));
            return S_OK;
        };
        return sink;
    };
    TestObject* a = makeSink("a");
    TestObject* b = makeSink("b");
    uint32_t cookieA = 0, cookieB = 0, unused = 0;
    ASSERT_EQ(ConnectionAdvise(source->Dispatch(), iid, a->Dispatch(), &cookieA), S_OK);
    // IIDs compare without regard to case.
    std::string lower = iid;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_EQ(ConnectionAdvise(source->Dispatch(), lower, b->Dispatch(), &cookieB), S_OK);
    EXPECT_NE(cookieA, 0u);
    EXPECT_NE(cookieA, cookieB);
    // An interface the source does not offer is refused and the out cookie is left at 0.
    EXPECT_EQ(ConnectionAdvise(source->Dispatch(), "{00000000-0000-0000-0000-000000000000}", a->Dispatch(), &unused),
              CONNECT_E_NOCONNECTION);
    EXPECT_EQ(unused, 0u);
    // Advise adds one reference to a, which Unadvise or Clear takes back.
    EXPECT_EQ(a->Refs(), 2u);  // the connection holds a reference

    // Fire returns how many sinks it called: two now, one once a has disconnected.
    EXPECT_EQ(points.Fire(iid, maxim::camera::kNotify, {Variant::I2(1)}), 2);
    EXPECT_EQ(ConnectionUnadvise(source->Dispatch(), iid, cookieA), S_OK);
    // A cookie already unadvised, like one never given out, gives CONNECT_E_NOCONNECTION.
    EXPECT_EQ(ConnectionUnadvise(source->Dispatch(), iid, cookieA), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(ConnectionUnadvise(source->Dispatch(), iid, 12345), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(points.Fire(iid, maxim::camera::kNotify, {Variant::I2(3)}), 1);
    EXPECT_EQ(received, (std::vector<std::string>{"a1", "b1", "b3"}));
    EXPECT_EQ(a->Refs(), 1u);

    // A sink that disconnects itself while it is being called.
    b->member = [&](DISPID, uint16_t, Variant*, uint32_t, Variant&) {
        EXPECT_EQ(ConnectionUnadvise(source->Dispatch(), iid, cookieB), S_OK);
        return S_OK;
    };
    EXPECT_EQ(points.Fire(iid, maxim::camera::kNotify, {Variant::I2(4)}), 1);
    EXPECT_EQ(points.SinkCount(iid), 0u);

    ASSERT_EQ(ConnectionAdvise(source->Dispatch(), iid, a->Dispatch(), &cookieA), S_OK);
    // Clear drops every connection together with its reference, bringing a back to 1.
    points.Clear();
    EXPECT_EQ(a->Refs(), 1u);
    a->Release();
    b->Release();
    // These three Releases end every object, so alive returns to 0.
    source->Release();
    EXPECT_EQ(alive, 0);
}

TEST(AutomationErrors, CodesAndTexts)
{
    EXPECT_EQ(AutomationError(RPC_E_TIMEOUT).GetErrorMessage(), "The server of the object did not answer in time.");
    // A code without a known text is shown as "Error 0x" followed by eight hex digits.
    EXPECT_EQ(AutomationError(HRESULT(0x80001234)).GetErrorMessage(), "Error 0x80001234");
    // With its own message, the error keeps the code and gives that message through what().
    const AutomationError own(E_FAIL, "Camera not connected");
    EXPECT_EQ(own.Code(), E_FAIL);
    EXPECT_STREQ(own.what(), "Camera not connected");
}
