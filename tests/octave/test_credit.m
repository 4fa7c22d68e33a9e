function test_credit()
% The third output through the real module: a 1x1 struct of the seven
% credit measures, the same bits as our own host layer gives, with the first
% two outputs as without it; the horizon field moves only dd, pd and pd_rn.
in = structpf_case();
ref = host_call(in, 3);
names = {'ess', 'asset_value_q05', 'asset_value_q50', 'asset_value_q95', 'dd', 'pd', 'pd_rn'};

[logLik, meanV, credit] = structpf(in.params, in.x0, in.R, in.seed, in.equity, in.debt, in.maturity);
[plainL, plainV] = call_structpf(in);
expect_same_words(logLik, hex_words(plainL), 'logLik with three outputs');
expect_same_words(meanV, hex_words(plainV), 'meanV with three outputs');
assert(isstruct(credit) && isequal(size(credit), [1 1]), 'credit is not a 1x1 struct');
assert(isequal(sort(fieldnames(credit)), sort(names(:))), 'credit has the fields %s', strjoin(fieldnames(credit)', ', '));
for k = 1:numel(names)
  expect_same_words(credit.(names{k}), ref.credit.(names{k}), names{k});
end
assert(all(credit.asset_value_q05 < meanV & meanV < credit.asset_value_q95), 'the interval misses the mean');
assert(all(credit.pd > 0 & credit.pd < credit.pd_rn & credit.pd_rn < 1), 'implausible default probabilities');

% A horizon of half a year: the same quantiles and ess, other default measures.
half = in;
half.params.horizon = 0.5;
[~, ~, atHalf] = structpf(half.params, half.x0, half.R, half.seed, half.equity, half.debt, half.maturity);
for k = 1:numel(names)
  same = isequal(hex_words(atHalf.(names{k})), hex_words(credit.(names{k})));
  assert(same == ~any(strcmp(names{k}, {'dd', 'pd', 'pd_rn'})), 'horizon 0.5 and %s', names{k});
end
assert(all(atHalf.pd < credit.pd), 'half a year should hold less default probability than one');

% After an early stop: NaN, with meanV at -9999.
stop = in;
stop.equity(5) = 1e6;
[~, stopV, stopped] = structpf(stop.params, stop.x0, stop.R, stop.seed, stop.equity, stop.debt, stop.maturity);
assert(all(stopV(5:end) == -9999), 'no early stop');
for k = 1:numel(names)
  assert(all(isnan(stopped.(names{k})(5:end))) && all(isfinite(stopped.(names{k})(1:4))), 'NaN in %s', names{k});
end
end
