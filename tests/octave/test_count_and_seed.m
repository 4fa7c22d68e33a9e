function test_count_and_seed()
% R must be M, and R and the seed whole numbers: a fraction is refused, not
% cut off.
in = structpf_case();

% R = 100 with 100 rows runs; 99 is refused as another count, 100.7 and 99.9
% as fractions.
[refL, refV] = call_structpf(in);
assert(numel(refL) == numel(in.equity) && numel(refV) == numel(in.equity), 'R = 100 did not run');
other = in;
other.R = 99;
err = expect_error(@() call_structpf(other), 'structpf:particleCount', 'for now only handle M==R');
assert(strcmp(err.message, 'structpf: for now only handle M==R'), 'message: %s', err.message);
for R = [100.7, 99.9]
  fractional = in;
  fractional.R = R;
  expect_error(@() call_structpf(fractional), 'structpf:notWhole', 'R (the particle count) must be a whole number');
end

% Seeds: -3 and 5 run as our host layer runs them; -3.7 and 5.9 are refused.
for s = [-3, 5]
  whole = in;
  whole.seed = s;
  ref = host_call(whole);
  [l, v] = call_structpf(whole);
  expect_same_words(l, ref.logLik, sprintf('logLik, seed %g', s));
  expect_same_words(v, ref.meanV, sprintf('meanV, seed %g', s));
end
for s = [-3.7, 5.9]
  fractional = in;
  fractional.seed = s;
  expect_error(@() call_structpf(fractional), 'structpf:notWhole', 'seed must be a whole number');
end
% and -3 is not -4 or 3.
for s = [-4, 3]
  other = in;
  other.seed = s;
  [~, v] = call_structpf(other);
  minus3 = in;
  minus3.seed = -3;
  [~, v3] = call_structpf(minus3);
  assert(~isequal(hex_words(v), hex_words(v3)), 'seed %g ran like -3', s);
end
end
