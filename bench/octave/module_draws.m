function module_draws(build, firm_file, threads)
%MODULE_DRAWS  Times the module's call with 40 parameter draws against one
%   without, in one session, the two timed alternately.
%   MODULE_DRAWS(build, firm_file) loads structpf from the folder build and
%   reads a firm written by `structpf simulate` (500 observations of assets
%   of 100 against debt of 80 in the docs), then at M = 1,000 (5 pairs) and
%   M = 10,000 (3 pairs) prints the median wall time of a call without
%   params.draws, of one with 40 draws and a covariance of diag([0.001,
%   0.03, 0.01]), and the median and range of the pairs' ratios.
%   MODULE_DRAWS(build, firm_file, threads) gives both calls params.threads.
%   Run from bench/octave:
%     structpf simulate --sigma 0.25 --r 0.03 --mu 0.08 --dt 0.004 --delta 0.01 \
%         --asset-value 100 --debt 80 --maturity 1 --observations 500 --seed 42 --out firm.csv
%     octave-cli --eval "module_draws('../../build', 'firm.csv')"
  addpath(build);
  data = dlmread(firm_file, ',', 1, 0);
  [equity, debt, maturity] = deal(data(:, 2), data(:, 3), data(:, 4));
  p = struct('sigma', 0.25, 'r', 0.03, 'mu', 0.08, 'dt', 0.004, 'delta', 0.01);
  if nargin >= 3
    p.threads = threads;
  end
  q = p;
  q.draws = 40;
  q.covariance = diag([0.001, 0.03, 0.01]);
  for M = [1000 10000]
    x0 = log(100) + 0.02 * linspace(-2, 2, M)';
    pairs = 5 - 2 * (M > 1000);
    without = zeros(pairs, 1);
    with = zeros(pairs, 1);
    for k = 1:pairs
      tic;
      [~, ~, c] = structpf(p, x0, M, 7, equity, debt, maturity); %#ok<ASGLU>
      without(k) = toc;
      tic;
      [~, ~, c] = structpf(q, x0, M, 7, equity, debt, maturity); %#ok<ASGLU>
      with(k) = toc;
    end
    ratio = with ./ without;
    printf('M %d: without %.4f s, with 40 draws %.4f s (medians); ratio median %.1f, range %.1f to %.1f\n', M, ...
           median(without), median(with), median(ratio), min(ratio), max(ratio));
  end
end
