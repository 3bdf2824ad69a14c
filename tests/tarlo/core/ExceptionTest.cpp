/*
 * Checks the exception classes of tarlo::core in two ways. At compile time it checks which class
 * derives from which. At run time it checks that the construction text comes back from what(),
 * toString() and message(), that the error code defaults to zero, that a cause stored as an
 * exception_ptr can be rethrown through next(), and which base catches each type.
 */
#include "tarlo/core/Exception.h"

#include <gtest/gtest.h>
#include <type_traits>

using namespace tarlo::core;

// These static_asserts stop the build, not the run, when a base changes. The two negated checks
// keep the COM branch apart from RegistryException and from the text branch.
TEST(Exception, Hierarchy) {
    static_assert(std::is_base_of_v<std::exception, Exception>);
    static_assert(std::is_base_of_v<Exception, TextException>);
    static_assert(std::is_base_of_v<Exception, IllegalArgumentException>);
    static_assert(std::is_base_of_v<Exception, RegistryException>);
    static_assert(std::is_base_of_v<Exception, COMException>);
    static_assert(std::is_base_of_v<TextException, FormatException>);
    static_assert(std::is_base_of_v<TextException, NotImplementedException>);
    static_assert(std::is_base_of_v<TextException, InvalidOperationException>);
    static_assert(std::is_base_of_v<TextException, UnauthorizedAccessException>);
    static_assert(std::is_base_of_v<TextException, NullReferenceException>);
    static_assert(std::is_base_of_v<IllegalArgumentException, ArgumentOutOfRangeException>);
    static_assert(std::is_base_of_v<IllegalArgumentException, ArgumentNullException>);
    static_assert(std::is_base_of_v<COMException, IEException>);
    static_assert(std::is_base_of_v<COMException, MailException>);
    static_assert(std::is_base_of_v<COMException, InvalidCastException>);
    static_assert(!std::is_base_of_v<COMException, RegistryException>);
    static_assert(!std::is_base_of_v<TextException, COMException>);
    SUCCEED();
}

TEST(Exception, MessageIsTheTextForm) {
    try {
        // Thrown as the derived type and caught through its COM base, so every check below reads a
        // MailException through the base's interface.
        throw MailException("IMessage");
    } catch (const COMException& e) {
        EXPECT_STREQ(e.what(), "IMessage");
        EXPECT_EQ(e.toString(), "IMessage");
        EXPECT_EQ(e.message(), "IMessage");
        EXPECT_EQ(e.errorCode(), 0);
        EXPECT_EQ(e.next(), nullptr);
    }
    // With no code given, the error code is zero; a negative code is kept as it was passed.
    EXPECT_EQ(COMException("x").errorCode(), 0);
    EXPECT_EQ(COMException("x", -5).errorCode(), -5);
    EXPECT_EQ(InvalidOperationException().message(), "");
    EXPECT_EQ(RegistryException("denied").toString(), "denied");
}

TEST(Exception, CarriesItsCause) {
    auto cause = std::make_exception_ptr(FormatException("inner"));
    Exception outer("outer", cause);
    try {
        std::rethrow_exception(outer.next());
    } catch (const TextException& e) {
        EXPECT_STREQ(e.what(), "inner");
    }
}

TEST(Exception, CaughtThroughEveryBase) {
    // The catch clauses run from the branches down to the root, so the first match names the
    // branch a type belongs to. RegistryException, which derives from Exception alone, falls
    // through to "root".
    auto caughtAs = [](auto thrower) {
        std::string seen;
        try { thrower(); }
        catch (const COMException&) { seen = "COM"; }
        catch (const TextException&) { seen = "Text"; }
        catch (const IllegalArgumentException&) { seen = "Arg"; }
        catch (const Exception&) { seen = "root"; }
        return seen;
    };
    EXPECT_EQ(caughtAs([] { throw InvalidCastException("c"); }), "COM");
    EXPECT_EQ(caughtAs([] { throw NullReferenceException("n"); }), "Text");
    EXPECT_EQ(caughtAs([] { throw ArgumentNullException("a"); }), "Arg");
    EXPECT_EQ(caughtAs([] { throw RegistryException("r"); }), "root");
}
