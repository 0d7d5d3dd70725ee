/*
 * Hands the process arguments to `qb::run_app` and returns its exit code.
 */
#include "lib/app.hpp"

int main(int argc, char** argv) { return qb::run_app(argc, argv); }
