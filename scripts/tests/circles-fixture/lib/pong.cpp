// Calls ping.cpp, which calls back: a planted circle of two files.
int ping(int n);

int pong(int n)
{
    return n <= 0 ? 0 : ping(n - 1) + 1;
}
