// Closing a connection while a caller is still writing on it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "connect/MemoryConnect.h"
#include "protocol/Management.h"

namespace {

using namespace std::chrono_literals;

// A writer that is slow to finish (a full socket buffer, a USB report's
// pause) must be done with the link before Close releases it: a released
// descriptor number can be handed to another connection at once.
TEST(CloseWhileWriting, LinkIsReleasedOnlyAfterTheWriterIsDone) {
    auto link = std::make_shared<zarn::MemoryConnect>("close-while-writing");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    link->SetResponder([&](zarn::MemoryConnect&, const zarn::MemoryConnect::Bytes&) {
        entered.set_value();
        released.wait();
    });
    ASSERT_TRUE(link->Open());

    std::thread writer([&] { link->Send(std::make_shared<zarn::Frame_0101_33>()); });
    entered.get_future().wait();
    std::thread closer([&] { link->Close(); });
    // Give Close every chance to run ahead of the writer before letting the
    // writer finish.
    std::this_thread::sleep_for(100ms);
    release.set_value();
    writer.join();
    closer.join();

    EXPECT_FALSE(link->WroteAfterRelease());
    EXPECT_FALSE(link->Send(std::make_shared<zarn::Frame_0101_33>())) << "closed links refuse";
}

}  // namespace
