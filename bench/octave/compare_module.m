function compare_module(build, M, threads)
%COMPARE_MODULE  Times the module against the vectorized Octave filter.
%   COMPARE_MODULE(build, M, threads) loads structpf from the folder build,
%   simulates the benchmarks' kind of firm (assets of 100 against debt of 60
%   due in a year, sigma 0.25, r 0.03, mu 0.07, daily steps, delta 0.005,
%   250 observations), and prints the best of three wall times of one call
%   of the module on 1 and on `threads` threads and of peer_filter, with
%   the ratios. Run from bench/octave:
%     octave-cli --eval "compare_module('../../build', 10000, 8)"
  addpath(build);
  p = struct('sigma', 0.25, 'r', 0.03, 'mu', 0.07, 'dt', 1 / 250, 'delta', 0.005);
  nObs = 250;
  rand('twister', 20240607);
  randn('state', 20240607);
  lnV = log(100) + cumsum([0; (p.mu - p.sigma^2 / 2) * p.dt + p.sigma * sqrt(p.dt) * randn(nObs - 1, 1)]);
  debt = 60 * ones(nObs, 1);
  maturity = ones(nObs, 1);
  h = sqrt(maturity) * p.sigma;
  d1 = ((lnV - log(debt)) + (p.sigma^2 / 2 + p.r) * maturity) ./ h;
  normal = @(x) 0.5 * erfc(-x / sqrt(2));
  equity = (exp(lnV) .* normal(d1) - exp(-p.r * maturity) .* normal(d1 - h) .* debt) .* exp(p.delta * randn(nObs, 1));
  x0 = log(100) + 0.01 * randn(M, 1);

  one = best_of(3, @() structpf(p, x0, M, 12345, equity, debt, maturity));
  pt = p;
  pt.threads = threads;
  many = best_of(3, @() structpf(pt, x0, M, 12345, equity, debt, maturity));
  peer = best_of(2, @() peer_filter(p, x0, equity, debt, maturity));
  [a, b] = structpf(p, x0, M, 12345, equity, debt, maturity);
  [c, d] = structpf(pt, x0, M, 12345, equity, debt, maturity);
  same = isequal(num2hex(a), num2hex(c)) && isequal(num2hex(b), num2hex(d));
  printf('M = %d, %d observations\n', M, nObs);
  printf('module, 1 thread:   %8.3f s\n', one);
  printf('module, %d threads: %8.3f s  (%.2fx one thread; outputs the same bits: %d)\n', threads, many, one / many, same);
  printf('vectorized Octave:  %8.3f s\n', peer);
  printf('vectorized / module: %.1fx on 1 thread, %.1fx on %d threads\n', peer / one, peer / many, threads);
end

function t = best_of(n, f)
  t = inf;
  for i = 1:n
    start = tic;
    f();
    t = min(t, toc(start));
  end
end
