// The I/O notifier's datagrams, received on a real UDP socket as a client would see them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "fixture.h"
#include "zqveld/quarks/ioNotifier.h"

namespace {

using nZQVELD000::tIONotifier;
using nZQVELD000::tIONotifierParams;
using nZQVELDS100::tStatus;

// Builds the number from its highest byte down, so the datagram's integers are read as
// little-endian whatever the host's own order. The bytes 88 77 66 55 44 33 22 11 give
// 0x1122334455667788. Because at() checks the index, a datagram that is too short throws and fails
// the test instead of being read past its end.
uint64_t u64At(const std::vector<uint8_t>& bytes, size_t offset)
{
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes.at(offset + i);
    }
    return value;
}

uint32_t u32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    // Each byte is widened to uint32_t before its shift. Left as a uint8_t it would promote to
    // int, and a byte of 0x80 or more shifted by 24 would reach the sign bit.
    return uint32_t(bytes.at(offset)) | uint32_t(bytes.at(offset + 1)) << 8 |
           uint32_t(bytes.at(offset + 2)) << 16 | uint32_t(bytes.at(offset + 3)) << 24;
}

class IONotifierTest : public TokTest {
protected:
    static constexpr uint64_t kContext = 0x1122334455667788ull;

    // An ASSERT in this helper returns only from the helper, so after a failed create the calling
    // test still runs on.
    void create(tIONotifier& notifier, tokstub::UdpReceiver& client)
    {
        tStatus status;
        notifier.create(tIONotifierParams{kContext, client.port()}, status);
        ASSERT_EQ(status.code, 0);
        ASSERT_TRUE(notifier.isCreated());
    }
};

TEST_F(IONotifierTest, NotificationCarriesContextLengthAndZeroPaddedPayload)
{
    tokstub::UdpReceiver client;
    tIONotifier notifier;
    EXPECT_FALSE(notifier.isCreated());
    create(notifier, client);
    EXPECT_TRUE(client.empty()) << "create sends nothing";

    const uint8_t five[5] = {0xD1, 0xD2, 0xD3, 0xD4, 0xD5};
    tStatus status;
    notifier.notify(five, 5, status);
    ASSERT_EQ(status.code, 0);
    auto datagram = client.receive();
    ASSERT_TRUE(datagram.has_value());
    // The size is the same for every payload: context in bytes 0 to 7, length in 8 to 11, payload
    // area in 12 to 43, and four zero bytes in 44 to 47.
    ASSERT_EQ(datagram->size(), 48u);
    EXPECT_EQ(u64At(*datagram, 0), kContext);
    EXPECT_EQ(u32At(*datagram, 8), 5u);
    EXPECT_EQ(std::memcmp(datagram->data() + 12, five, 5), 0);
    // The five payload bytes end at 12 + 5 = 17, so this covers both the unused payload area and
    // the last four bytes.
    for (size_t i = 17; i < 48; ++i) {
        EXPECT_EQ((*datagram)[i], 0) << "byte " << i;
    }
    auto sends = tokstub::socketSends();
    ASSERT_EQ(sends.size(), 1u);
    EXPECT_EQ(sends[0].messageType, 1u);
    EXPECT_EQ(sends[0].port, client.port());

    // destroy sends a datagram of its own, with the same context and no payload. The send recorded
    // for it has message type 2, where a notification has 1.
    notifier.destroy();
    EXPECT_FALSE(notifier.isCreated());
    auto closing = client.receive();
    ASSERT_TRUE(closing.has_value());
    ASSERT_EQ(closing->size(), 48u);
    EXPECT_EQ(u64At(*closing, 0), kContext);
    EXPECT_EQ(u32At(*closing, 8), 0u);
    EXPECT_EQ(std::vector<uint8_t>(closing->begin() + 12, closing->end()),
              std::vector<uint8_t>(36, 0));
    EXPECT_EQ(tokstub::socketSends().back().messageType, 2u);
    notifier.destroy();
    EXPECT_EQ(tokstub::socketSends().size(), 2u) << "a second destroy sends nothing";
}

TEST_F(IONotifierTest, PayloadOfThirtyTwoBytesIsSentWholeAndThirtyThreeAreRefused)
{
    tokstub::UdpReceiver client;
    tIONotifier notifier;
    create(notifier, client);
    uint8_t payload[33];
    // The bytes run from 0x80 to 0xA0. None is zero, so a dropped byte cannot pass for padding.
    for (size_t i = 0; i < sizeof(payload); ++i) {
        payload[i] = static_cast<uint8_t>(0x80 + i);
    }
    tStatus status;
    notifier.notify(payload, 32, status);
    ASSERT_EQ(status.code, 0);
    auto datagram = client.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(u32At(*datagram, 8), 32u);
    EXPECT_EQ(std::memcmp(datagram->data() + 12, payload, 32), 0);
    // A full payload takes bytes 12 to 43, which leaves the zero word at 44 untouched.
    EXPECT_EQ(u32At(*datagram, 44), 0u);

    tStatus refused;
    notifier.notify(payload, 33, refused);
    EXPECT_EQ(refused.code, -52005);
    EXPECT_TRUE(client.empty());
    // The count still stands at the one accepted notification, so the length is checked before
    // anything is handed to the socket.
    EXPECT_EQ(tokstub::socketSends().size(), 1u);
    notifier.destroy();
}

TEST_F(IONotifierTest, RepeatedCreateGivesTheEarlierBufferBackAndUsesTheNewPort)
{
    tokstub::UdpReceiver first;
    tokstub::UdpReceiver second;
    tIONotifier notifier;
    create(notifier, first);
    tStatus status;
    // There is no destroy between the two creates. The second one replaces both context and port
    // and must free the buffer of the first, or two would be outstanding below.
    notifier.create(tIONotifierParams{7, second.port()}, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(tokstub::outstanding()["socket buffer"], 1) << "only the new buffer is held";
    // Null data is accepted with length 0, and the datagram still goes out with its context.
    notifier.notify(nullptr, 0, status);
    EXPECT_TRUE(first.empty());
    auto datagram = second.receive();
    ASSERT_TRUE(datagram.has_value());
    EXPECT_EQ(u64At(*datagram, 0), 7u);
    notifier.destroy();
    EXPECT_TRUE(second.receive().has_value());
}

TEST_F(IONotifierTest, FailuresAreReportedAndNoBufferIsLeft)
{
    tokstub::UdpReceiver client;
    {
        // Only the next buffer creation fails. create uses that failure up, so the second notifier
        // below starts normally.
        tokstub::failSocketBufferCreation(1);
        tIONotifier notifier;
        tStatus status;
        notifier.create(tIONotifierParams{kContext, client.port()}, status);
        EXPECT_EQ(status.code, -52000);
        EXPECT_FALSE(notifier.isCreated());
    }
    tIONotifier notifier;
    create(notifier, client);
    struct Case {
        const char* name;
        void (*inject)();
        int64_t code;
    };
    const Case cases[] = {
        {"no buffer for the notification", [] { tokstub::failSocketBufferCreation(1); }, -52000},
        {"send refused", [] { tokstub::failSocketSend(1, -51202); }, -52008},
        {"send refused with an unknown code", [] { tokstub::failSocketSend(1, -51999); }, -52008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.inject();
        tStatus status;
        notifier.notify("x", 1, status);
        EXPECT_EQ(status.code, c.code);
        // notify needs a buffer besides the one held since create. After a failure the count must
        // be back at 1, or each failed notification would leak one.
        EXPECT_EQ(tokstub::outstanding()["socket buffer"], 1) << "only the notifier's own";
        EXPECT_TRUE(client.empty());
    }
    tStatus failed;
    // The status is read as well as written: a code already in it stops notify at once and is
    // kept.
    ZQ_SET_CODE(failed, -52007);
    notifier.notify("x", 1, failed);
    EXPECT_EQ(failed.code, -52007);
    EXPECT_TRUE(client.empty()) << "a failed status sends nothing";

    // A closing datagram that TOK refuses still gives its buffer back (the fixture checks).
    tokstub::failSocketSend(1);
    // destroy takes no status, so the caller never learns of the refused send, and the notifier
    // counts as not created all the same.
    notifier.destroy();
    EXPECT_FALSE(notifier.isCreated());
}

TEST_F(IONotifierTest, PortThatNoSocketCanHaveIsRefusedByTOK)
{
    tIONotifier notifier;
    tStatus status;
    // 0x10000 is one above the highest UDP port, 65535. create accepts it without a check, and the
    // error shows only at the first notify, as -52005 and not the -52008 of the injected send
    // failures.
    notifier.create(tIONotifierParams{1, 0x10000}, status);
    ASSERT_EQ(status.code, 0);
    notifier.notify(nullptr, 0, status);
    EXPECT_EQ(status.code, -52005);
    notifier.destroy();
}

TEST_F(IONotifierTest, DestroyingACreatedNotifierClosesItsChannel)
{
    tokstub::UdpReceiver client;
    {
        tIONotifier notifier;
        create(notifier, client);
    }
    auto closing = client.receive();
    ASSERT_TRUE(closing.has_value());
    // destroy was never called here, so this closing message can only come from the destructor at
    // the end of the block.
    EXPECT_EQ(tokstub::socketSends().back().messageType, 2u);
}

} // namespace
