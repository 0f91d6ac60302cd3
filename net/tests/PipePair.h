// Two connected in-process pipes for tests: what one end sends the other
// receives. Each direction holds at most `capacity` messages, so a full
// direction refuses sends (flow control) until the receiver takes one.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "ky/Event.h"
#include "ky/WhenHandle.h"
#include "net/MsgPipe.h"

namespace nettest {

class PipePair {
public:
    explicit PipePair(size_t capacity = 1000000) : shared(std::make_shared<Shared>())
    {
        shared->capacity = capacity;
        a = std::make_unique<End>(shared, 0);
        b = std::make_unique<End>(shared, 1);
        shared->update();
    }

    net::MsgPipe& first() { return *a; }
    net::MsgPipe& second() { return *b; }

    // Fails both ends, as a broken connection does.
    void breakConnection()
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->broken = true;
        shared->update();
    }
    void setCapacity(size_t capacity)
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->capacity = capacity;
        shared->update();
    }
    // Messages waiting for end `side` (0 first, 1 second).
    size_t queued(int side)
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        return shared->inbox[side].size();
    }
    // Puts raw bytes in front of end `side`'s receiver, as a hostile peer would.
    void inject(int side, std::vector<uint8_t> message)
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        shared->inbox[side].push_back(std::move(message));
        shared->update();
    }
    size_t sendCalls(int side)
    {
        std::lock_guard<std::mutex> guard(shared->mutex);
        return shared->sends[side];
    }

private:
    struct Shared {
        std::mutex mutex;
        size_t capacity = 0;
        std::deque<std::vector<uint8_t>> inbox[2];  // messages for end i
        bool ended[2] = {false, false};              // end i has been sent the peer's end
        bool endRequested[2] = {false, false};
        bool broken = false;
        size_t sends[2] = {0, 0};
        ky::Event sendable[2];
        ky::Event recvable[2];

        void update()
        {
            for (int i = 0; i < 2; ++i) {
                sendable[i].set(broken || (!endRequested[i] && inbox[1 - i].size() < capacity));
                recvable[i].set(broken || !inbox[i].empty() || ended[i]);
            }
        }
    };

    class End : public net::MsgPipe {
    public:
        End(std::shared_ptr<Shared> shared, int side) : shared(std::move(shared)), side(side) {}
        std::unique_ptr<ky::WhenHandle> whenSendable(ky::Task callback, ky::TaskQueue& queue) override
        {
            return shared->sendable[side].whenSet(std::move(callback), queue);
        }
        bool send(const std::vector<uint8_t>& message) override
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            ++shared->sends[side];
            if (shared->broken || shared->endRequested[side] || shared->inbox[1 - side].size() >= shared->capacity)
                return false;
            shared->inbox[1 - side].push_back(message);
            shared->update();
            return true;
        }
        void sendEndOfStream() override
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            shared->endRequested[side] = true;
            shared->ended[1 - side] = true;
            shared->update();
        }
        std::unique_ptr<ky::WhenHandle> whenRecvable(ky::Task callback, ky::TaskQueue& queue) override
        {
            return shared->recvable[side].whenSet(std::move(callback), queue);
        }
        bool recv(std::vector<uint8_t>& message) override
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            if (shared->broken || shared->inbox[side].empty())
                return false;
            message = std::move(shared->inbox[side].front());
            shared->inbox[side].pop_front();
            shared->update();
            return true;
        }
        bool atEndOfStream() override
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            return shared->ended[side] && shared->inbox[side].empty();
        }
        bool failed() override
        {
            std::lock_guard<std::mutex> guard(shared->mutex);
            return shared->broken;
        }

    private:
        std::shared_ptr<Shared> shared;
        int side;
    };

    std::shared_ptr<Shared> shared;
    std::unique_ptr<End> a, b;
};

// Runs the tasks posted to it when told, on the test's thread.
class ManualQueue : public ky::TaskQueue {
public:
    void enqueue(ky::Task task) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        tasks.push_back(std::move(task));
    }
    // Runs until empty, also what the tasks post. Returns how many ran.
    int runAll()
    {
        int ran = 0;
        while (true) {
            ky::Task task;
            {
                std::lock_guard<std::mutex> guard(mutex);
                if (tasks.empty())
                    return ran;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
            ++ran;
        }
    }

private:
    std::mutex mutex;
    std::deque<ky::Task> tasks;
};

}  // namespace nettest
