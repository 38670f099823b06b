// grove-mpi.so: the census's collectives on MPI. Waits poll, so that a
// signal (mpirun sends SIGTERM to every rank when one dies) finds rank 0
// able to write its checkpoint.
#include <mpi.h>

#include <chrono>
#include <thread>

#include "census/mpi_link.h"

namespace grove::census {

namespace {

class OpenMpiLink final : public MpiLink {
public:
    explicit OpenMpiLink(bool (*stopped)()) : stopped_(stopped) {
        int provided = 0;
        MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
        MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
        MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
        MPI_Comm_size(MPI_COMM_WORLD, &size_);
    }
    ~OpenMpiLink() override { MPI_Finalize(); }

    int Rank() const override { return rank_; }
    int Size() const override { return size_; }

    bool Broadcast(std::string& text) override {
        int length = static_cast<int>(text.size());
        MPI_Request request;
        if (MPI_Ibcast(&length, 1, MPI_INT, 0, MPI_COMM_WORLD, &request) != MPI_SUCCESS || !Wait(request)) return false;
        text.resize(static_cast<std::size_t>(length));
        return MPI_Ibcast(text.data(), length, MPI_CHAR, 0, MPI_COMM_WORLD, &request) == MPI_SUCCESS && Wait(request);
    }

    bool Gather(const std::string& text, std::vector<std::string>& all) override {
        int size = static_cast<int>(text.size());
        std::vector<int> sizes(static_cast<std::size_t>(size_));
        MPI_Request request;
        if (MPI_Igather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, 0, MPI_COMM_WORLD, &request) != MPI_SUCCESS ||
            !Wait(request)) {
            return false;
        }
        std::vector<int> offsets(sizes.size(), 0);
        int total = 0;
        for (std::size_t r = 0; r < sizes.size(); ++r) {
            offsets[r] = total;
            total += sizes[r];
        }
        std::string joined(rank_ == 0 ? static_cast<std::size_t>(total) : 0, '\0');
        if (MPI_Igatherv(text.data(), size, MPI_CHAR, joined.data(), sizes.data(), offsets.data(), MPI_CHAR, 0,
                         MPI_COMM_WORLD, &request) != MPI_SUCCESS ||
            !Wait(request)) {
            return false;
        }
        all.clear();
        if (rank_ != 0) return true;
        for (std::size_t r = 0; r < sizes.size(); ++r) {
            all.push_back(joined.substr(static_cast<std::size_t>(offsets[r]), static_cast<std::size_t>(sizes[r])));
        }
        return true;
    }

    void Abort() override { MPI_Abort(MPI_COMM_WORLD, 1); }

private:
    bool Wait(MPI_Request& request) const {
        int done = 0;
        while (true) {
            if (MPI_Test(&request, &done, MPI_STATUS_IGNORE) != MPI_SUCCESS) return false;
            if (done != 0) return true;
            if (stopped_()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    bool (*stopped_)();
    int rank_ = 0;
    int size_ = 1;
};

}  // namespace

}  // namespace grove::census

extern "C" __attribute__((visibility("default"))) grove::census::MpiLink* grove_mpi_join(bool (*stopped)()) {
    return new grove::census::OpenMpiLink(stopped);
}
