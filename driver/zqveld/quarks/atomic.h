// A minimal atomic cell for freestanding code: fields read without a lock use it.
#ifndef ZQVELD_ATOMIC_H
#define ZQVELD_ATOMIC_H

namespace nZQVELD000 {

template <typename T> class tAtomic {
public:
    constexpr tAtomic() : value_() {}
    constexpr explicit tAtomic(T initial) : value_(initial) {}
    tAtomic(const tAtomic&) = delete;
    tAtomic& operator=(const tAtomic&) = delete;

    T load() const { return __atomic_load_n(&value_, __ATOMIC_ACQUIRE); }
    T loadRelaxed() const { return __atomic_load_n(&value_, __ATOMIC_RELAXED); }
    void store(T value) { __atomic_store_n(&value_, value, __ATOMIC_RELEASE); }
    void storeRelaxed(T value) { __atomic_store_n(&value_, value, __ATOMIC_RELAXED); }
    T exchange(T value) { return __atomic_exchange_n(&value_, value, __ATOMIC_ACQ_REL); }
    T fetchAdd(T delta) { return __atomic_fetch_add(&value_, delta, __ATOMIC_ACQ_REL); }
    T fetchSub(T delta) { return __atomic_fetch_sub(&value_, delta, __ATOMIC_ACQ_REL); }
    // Sequentially consistent: for a store-then-check handshake between two cells, where each
    // side stores one cell and then loads the other, at least one side sees the other's store.
    T loadSeqCst() const { return __atomic_load_n(&value_, __ATOMIC_SEQ_CST); }
    void storeSeqCst(T value) { __atomic_store_n(&value_, value, __ATOMIC_SEQ_CST); }
    T fetchAddSeqCst(T delta) { return __atomic_fetch_add(&value_, delta, __ATOMIC_SEQ_CST); }
    T fetchSubSeqCst(T delta) { return __atomic_fetch_sub(&value_, delta, __ATOMIC_SEQ_CST); }
    T fetchOrSeqCst(T bits) { return __atomic_fetch_or(&value_, bits, __ATOMIC_SEQ_CST); }
    T fetchAndSeqCst(T bits) { return __atomic_fetch_and(&value_, bits, __ATOMIC_SEQ_CST); }
    bool compareExchange(T& expected, T desired)
    {
        return __atomic_compare_exchange_n(&value_, &expected, desired, false, __ATOMIC_ACQ_REL,
                                           __ATOMIC_ACQUIRE);
    }
    bool compareExchangeSeqCst(T& expected, T desired)
    {
        return __atomic_compare_exchange_n(&value_, &expected, desired, false, __ATOMIC_SEQ_CST,
                                           __ATOMIC_SEQ_CST);
    }

private:
    T value_;
};

} // namespace nZQVELD000

#endif
