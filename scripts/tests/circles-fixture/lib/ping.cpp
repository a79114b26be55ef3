// Calls pong.cpp, which calls back: a planted circle of two files.
int pong(int n);

int ping(int n)
{
    return n <= 0 ? 0 : pong(n - 1) + 1;
}
