// A C++ program that only starts and ends: the least any run of a program costs.
int main() {
    return 0;
}
