function test_count_and_seed()
% R and the seed are truncated toward zero.
in = structpf_case();
[refL, refV] = call_structpf(in);

% R = 100.7 with 100 rows runs as 100; 99.9 truncates to 99 and is refused.
above = in;
above.R = 100.7;
[l, v] = call_structpf(above);
expect_same_words(l, hex_words(refL), 'logLik, R = 100.7');
expect_same_words(v, hex_words(refV), 'meanV, R = 100.7');
below = in;
below.R = 99.9;
err = expect_error(@() call_structpf(below), 'structpf:particleCount', 'for now only handle M==R');
assert(strcmp(err.message, 'structpf: for now only handle M==R'), 'message: %s', err.message);

% Seeds: -3.7 runs as -3, 5.9 as 5; each against our host layer with the
% whole seed, and against the module with the whole seed.
for pair = [-3.7, 5.9; -3, 5]  % one column per pair
  fractional = in;
  fractional.seed = pair(1);
  whole = in;
  whole.seed = pair(2);
  ref = host_call(whole);
  [l, v] = call_structpf(fractional);
  expect_same_words(l, ref.logLik, sprintf('logLik, seed %g', pair(1)));
  expect_same_words(v, ref.meanV, sprintf('meanV, seed %g', pair(1)));
  [lw, vw] = call_structpf(whole);
  expect_same_words(lw, ref.logLik, sprintf('logLik, seed %g', pair(2)));
  expect_same_words(vw, ref.meanV, sprintf('meanV, seed %g', pair(2)));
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
