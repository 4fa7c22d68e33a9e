function test_host_identity()
% The real module and our own host layer return the same bits.
in = structpf_case();
ref = host_call(in);
assert(~ref.failed && numel(ref.logLik) == 8 && numel(ref.meanV) == 8, 'host_call gave no outputs');

[logLik, meanV] = call_structpf(in);
expect_same_words(logLik, ref.logLik, 'logLik');
expect_same_words(meanV, ref.meanV, 'meanV');
assert(all(isfinite(logLik)) && all(meanV > 90 & meanV < 120), 'implausible outputs');

% One output: the same first column.
only = call_structpf(in);
expect_same_words(only, ref.logLik, 'logLik with nargout 1');

% A second call, after another seed, repeats the first bit for bit.
other = in;
other.seed = 8;
[~, otherV] = call_structpf(other);
assert(~isequal(hex_words(otherV), ref.meanV), 'seed 8 ran like seed 7');
[again, againV] = call_structpf(in);
expect_same_words(again, ref.logLik, 'logLik again');
expect_same_words(againV, ref.meanV, 'meanV again');
end
