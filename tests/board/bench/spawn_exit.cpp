// Spawned by bench_runtime: ends at once.
int main() {
    return 0;
}
